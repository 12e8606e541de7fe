// The application object's rules that are the same on every platform: the error box's text and
// the event loop's error display.
#include "platform/vcl/Application.h"

#include <new>

#include "platform/kernel/text.h"
#include "platform/vcl/Exceptions.h"

TApplication* Application = nullptr;

namespace {
TScreen TheScreen;
}  // namespace
TScreen* const Screen = &TheScreen;

std::u16string ErrorBoxText(std::u16string_view message) {
  std::u16string text(message);
  // Compares character codes: a final letter, digit or '?' gets a full stop, while '.', '!' and
  // ')' are not above '.' and end the text as they are.
  if (!text.empty() && text.back() > u'.') text += u'.';
  return text;
}

void TApplication::Dispatch(const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

void TApplication::ShowException(std::exception_ptr error) noexcept {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const EAbort&) {
      return;
    } catch (const Exception& e) {
      ShowErrorMessage(ErrorBoxText(e.Message()));
    } catch (const std::bad_alloc&) {
      ShowErrorMessage(ErrorBoxText(u"Out of memory"));
    } catch (const std::exception& e) {
      ShowErrorMessage(ErrorBoxText(kernel::FromUtf8(e.what())));
    } catch (...) {
      ShowErrorMessage(ErrorBoxText(u"An unexpected error occurred"));
    }
  } catch (...) {
    // Showing the error failed too (no memory left for the box): nothing more can be done, and
    // nothing may leave the event loop.
  }
}
