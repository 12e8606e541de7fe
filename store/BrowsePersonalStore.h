#pragma once

// Lets the user pick a certificate of the current user's system store named in the main window's
// field Personalstore, and shows the one picked.
void BrowsePersonalStore();
