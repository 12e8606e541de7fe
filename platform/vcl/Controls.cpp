// What the controls are on every platform: who owns whom, finding a control by name, the
// creation handler.
#include "platform/vcl/Controls.h"

#include <algorithm>

#include "platform/vcl/Application.h"
#include "platform/vcl/Events.h"
#include "platform/vcl/Exceptions.h"

namespace vcl {

void Fire(const TNotifyEvent& handler, TObject* sender) noexcept {
  if (!handler) return;
  if (Application) {
    Application->Dispatch([&] { handler(sender); });
  } else {
    try {
      handler(sender);
    } catch (...) {
      // Without an application object there is nowhere to show it.
    }
  }
}

}  // namespace vcl

TControl::TControl(TWinControl* parent) : parent_(parent) {
  if (parent_) parent_->controls_.push_back(this);
}

TControl::~TControl() {
  if (parent_) std::erase(parent_->controls_, this);
}

TWinControl::~TWinControl() {
  // The last made goes first; each takes itself out of the list.
  while (!controls_.empty()) delete controls_.back();
}

void TForm::DoCreate() { vcl::Fire(OnCreate, this); }

TControl* TForm::FindControl(std::u16string_view name) const {
  std::vector<const TWinControl*> parents{this};
  while (!parents.empty()) {
    const TWinControl* parent = parents.back();
    parents.pop_back();
    for (TControl* control : parent->Controls()) {
      if (control->Name() == name) return control;
      if (const auto* holder = dynamic_cast<const TWinControl*>(control)) parents.push_back(holder);
    }
  }
  return nullptr;
}

void TForm::MissingField(std::u16string_view name) {
  throw Exception(u"The window's layout has no control " + std::u16string(name) +
                  u" of the class the window expects");
}
