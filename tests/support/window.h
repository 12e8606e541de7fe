#pragma once
// The program's window as a test meets it: made and shown as at start-up, with bytes of the
// test's choosing as its tool resource, and the lines of its report pane. Header only: the
// support library does not link the program, the tests that include this do.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/Uselfsign.h"
#include "platform/kernel/resources.h"
#include "platform/kernel/text.h"

namespace testsupport {

// Registers `tool` as the resource TESTDOC, makes the window, sets Form1, runs its FormCreate
// and shows it; takes all of that back when it goes.
class ShownWindow {
 public:
  explicit ShownWindow(std::vector<std::uint8_t> tool) {
    UseTool(std::move(tool));
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    form_->DoCreate();
    form_->Show();
  }
  ~ShownWindow() {
    Form1 = nullptr;
    form_.reset();
    kernel::UnregisterResource(u"TESTDOC", kernel::ResourceType::RCData);
  }
  ShownWindow(const ShownWindow&) = delete;
  ShownWindow& operator=(const ShownWindow&) = delete;

  // Puts `tool` in the place of the tool resource, for the window already open too.
  void UseTool(std::vector<std::uint8_t> tool) {
    std::vector<std::uint8_t> old = std::exchange(tool_, std::move(tool));
    kernel::RegisterResource(u"TESTDOC", kernel::ResourceType::RCData, std::as_bytes(std::span(tool_)));
    if (form_) form_->rs = std::make_unique<TResourceStream>(u"TESTDOC", kernel::ResourceType::RCData);
  }
  const std::vector<std::uint8_t>& tool() const { return tool_; }

 private:
  std::vector<std::uint8_t> tool_;
  std::unique_ptr<TForm1> form_;
};

// The report pane's lines, in UTF-8.
inline std::vector<std::string> PaneLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < Form1->Memo1->Lines->Count(); ++i) lines.push_back(kernel::ToUtf8(Form1->Memo1->Lines->Get(i)));
  return lines;
}

}  // namespace testsupport
