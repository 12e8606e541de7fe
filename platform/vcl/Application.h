#pragma once
// The application object: title, event loop, error display, message boxes; the screen's cursor.
// The same on every platform; each platform implements it on its own toolkit.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TForm;

namespace vcl {
// The platform's application (the toolkit's own object), defined by each platform.
struct NativeApplication;
}  // namespace vcl

// "ABC.EXE" -> "Abc", "pellivor" -> "pellivor": the file name without its folder, cut before its
// first '.', the first character as it is and every character after it in lower case.
std::u16string ApplicationTitleFromPath(std::u16string_view executablePath);

// The text the error box shows: the message, with "." appended when it is not empty and its last
// character's code is higher than '.'.
std::u16string ErrorBoxText(std::u16string_view message);

class TApplication {
 public:
  // Starts the platform's application; the title comes from argv[0] (the executable's path).
  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  const std::u16string& Title() const noexcept { return title_; }

  // Creates the main window into `reference`, sets the reference before the window's creation
  // handler runs, then runs that handler (its errors are shown, and creation goes on).
  template <class Form>
  void CreateForm(Form*& reference) {
    auto form = std::make_unique<Form>();
    reference = form.get();
    Form* created = form.get();
    AdoptMainForm(std::move(form));
    created->DoCreate();
  }

  // Shows the main window and handles events until it is closed.
  int Run();

  // Handles every event that is waiting, then returns.
  void ProcessMessages();

  // Runs one handler the way the event loop runs it: any error that leaves it is shown
  // (the silent abort excepted) and nothing escapes. Every event that reaches our handlers
  // goes through here.
  void Dispatch(const std::function<void()>& handler) noexcept;

  // Shows a caught error: the silent abort is dropped, any other goes to the error box.
  void ShowException(std::exception_ptr error) noexcept;

  TForm* MainForm() const noexcept { return mainForm_.get(); }

 private:
  void AdoptMainForm(std::unique_ptr<TForm> form);

  std::unique_ptr<vcl::NativeApplication> native_;
  std::u16string title_;
  std::unique_ptr<TForm> mainForm_;
};

// The one application object; set while a TApplication exists.
extern TApplication* Application;

// The cursor shown over every window of the program.
enum TCursor { crDefault, crHourGlass };

// The screen: what the program sets for all of its windows at once.
class TScreen {
 public:
  // crHourGlass shows the busy cursor over all of the program's windows until crDefault puts
  // each window's own cursor back. A message box shows the normal cursor meanwhile.
  TCursor Cursor() const noexcept { return cursor_; }
  void SetCursor(TCursor cursor);

 private:
  TCursor cursor_ = crDefault;
};

extern TScreen* const Screen;

// A plain modal box: one OK button, no icon, the application title as caption.
void ShowMessage(const std::u16string& text);
// A modal box of the error kind: the error icon, one OK button, the application title as caption.
void ShowErrorMessage(const std::u16string& text);
