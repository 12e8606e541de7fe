// The certificate creation run.
#include "app/Uselfsign.h"

void TForm1::Button1Click(TObject* /*Sender*/) {}
