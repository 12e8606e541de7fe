#pragma once
// The Qt side of the controls: the widget behind each control. Only platform/vcl/qt sees it.
#include <QPointer>
#include <QWidget>

#include "platform/vcl/Controls.h"

namespace vcl {

// Marks a widget as the one behind a control, and leads back to that control.
class ControlWidget {
 public:
  explicit ControlWidget(TControl* control) : control_(control) {}
  virtual ~ControlWidget() = default;
  TControl* Control() const noexcept { return control_; }

 private:
  TControl* control_;
};

struct NativeControl {
  // Null once Qt has destroyed the widget with its parent.
  QPointer<QWidget> widget;
};

// Makes the native side of `control` from its new widget.
inline NativeControlPtr Adopt(QWidget* widget) { return NativeControlPtr(new NativeControl{widget}); }

// The widget that a control made in `parent` goes into.
inline QWidget* ParentWidget(TWinControl* parent) { return parent ? parent->Native().widget.data() : nullptr; }

}  // namespace vcl
