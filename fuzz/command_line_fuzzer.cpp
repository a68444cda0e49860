// Argument vectors through the program's option handling: the option values
// must come out of any command line, and a rejected one must give the usage
// text, without a crash.
//
// Input: the arguments after the program path, separated by NUL bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <FL/Fl.H>

#include "app/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words(1, "lagorin");
    words.emplace_back();
    for (size_t k = 0; k < size; ++k) {
        if (data[k] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[k]);
    }
    // Options that reach the display or the environment would act outside
    // this process's parsing; their parsing is the toolkit's.
    for (const std::string& word : words) {
        if (word.rfind("-d", 0) == 0)
            return 0;
    }
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());

    reset_options();
    int i = 1;
    if (Fl::args(argc, argv.data(), i, parse_option) < argc) {
        std::string text = usage_text(argv[i], argv[0]);
        if (text.find(argv[i]) == std::string::npos)
            __builtin_trap();
    }
    // A device name is one of the arguments itself, never a copy or a text of
    // the handler's own.
    for (const char* name : {opt_input_name, opt_output_name}) {
        if (name && std::find(argv.begin(), argv.end() - 1, name) == argv.end() - 1)
            __builtin_trap();
    }
    volatile float delay = opt_delay_seconds;
    volatile int input = opt_input_index;
    volatile int output = opt_output_index;
    (void)delay;
    (void)input;
    (void)output;
    return 0;
}
