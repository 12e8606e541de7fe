// The personal store browser.
#include "store/BrowsePersonalStore.h"

#include "app/Uselfsign.h"

void BrowsePersonalStore() {}

void TForm1::detailsClick(TObject* /*Sender*/) { BrowsePersonalStore(); }
