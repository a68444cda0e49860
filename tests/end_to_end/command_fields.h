// Runs a test tool through the shell and reads what it prints as lines of
// tab-separated fields, the form every tool of this folder prints in.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using field_lines = std::vector<std::vector<std::string>>;

// The command's lines; `status` gets its exit status, or -1 when it could not
// be run or did not exit.
inline field_lines command_fields(const std::string& command, int& status)
{
    field_lines lines;
    std::FILE* output = popen(command.c_str(), "r");
    if (!output) {
        status = -1;
        return lines;
    }
    char line[256];
    while (std::fgets(line, sizeof line, output)) {
        std::vector<std::string> fields;
        std::istringstream text(line);
        for (std::string field; std::getline(text, field, '\t');) {
            if (!field.empty() && field.back() == '\n')
                field.pop_back();
            fields.push_back(field);
        }
        lines.push_back(fields);
    }
    const int result = pclose(output);
    status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return lines;
}
