#pragma once
// What every platform's controls do with an event of the program: run its handler through the
// event loop's error display.
#include "platform/vcl/Controls.h"

namespace vcl {

// Runs `handler` (when set) with `sender` the way the event loop runs handlers: an error that
// leaves it is shown, and nothing escapes into the platform's own event dispatch.
void Fire(const TNotifyEvent& handler, TObject* sender) noexcept;

}  // namespace vcl
