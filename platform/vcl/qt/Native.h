#pragma once
// The Qt widgets behind the VCL controls, for the other Qt code of the program (the certificate
// dialogs parent themselves on a form's widget) and for tests, which drive and inspect the
// widgets with Qt's own API.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

class TButton;
class TComponent;
class TControl;
class TForm;
class TGroupBox;
class TLabel;
class TLabeledEdit;
class TMemo;

namespace vcl {

QWidget* QtWidget(const TControl* control);
QWidget* QtWidget(const TForm* form);
QGroupBox* QtWidget(const TGroupBox* box);
QPushButton* QtWidget(const TButton* button);
QLineEdit* QtWidget(const TLabeledEdit* edit);
QLabel* QtWidget(const TLabel* label);
QPlainTextEdit* QtWidget(const TMemo* memo);
// The label above a labelled edit.
QLabel* QtEditLabel(const TLabeledEdit* edit);

// The widget of a component that is a control; nullptr for none.
QWidget* QtWidgetOf(const TComponent* component);
// The control whose widget `widget` is; nullptr when it is none of ours.
TControl* ControlOf(const QWidget* widget);

}  // namespace vcl
