#pragma once
#include <string>
#include <vector>

#include "platform/kernel/process.h"

// Runs a console program to its end and returns in `output` everything it wrote to its standard
// output and standard error, in the order written. `commandLine` holds the arguments only
// (split by the Windows C runtime's rules; its first word is the program's own name). Reports
// its own failures in message boxes and raises nothing. `environmentAdded` ("NAME=value" each)
// is set in the program's environment besides this process's own.
void RunAndCapture(const std::u16string& toolPath, const std::u16string& commandLine,
                   std::u16string& output, const std::vector<std::u16string>& environmentAdded = {});

// The same for the tool held by `tool`, a sealed image of its bytes: what runs is exactly those
// bytes, whatever happens meanwhile to the file `toolPath` that the messages name.
void RunAndCapture(const kernel::ProgramImage& tool, const std::u16string& toolPath,
                   const std::u16string& commandLine, std::u16string& output,
                   const std::vector<std::u16string>& environmentAdded = {});
