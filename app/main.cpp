// The program's entry: the application object, the one window, the event loop.
#include "app/Uselfsign.h"

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  Application->CreateForm(Form1);
  return Application->Run();
}
