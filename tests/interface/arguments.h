// A command line built from strings, with the argv the program would get.
#pragma once

#include <string>
#include <vector>

class arguments {
public:
    // `words` come after the program path; the path is argv[0].
    explicit arguments(std::vector<std::string> words, std::string program = "lagorin")
    {
        texts_.push_back(std::move(program));
        for (auto& word : words)
            texts_.push_back(std::move(word));
        for (auto& text : texts_)
            pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    arguments(const arguments&) = delete;
    arguments& operator=(const arguments&) = delete;

    int argc() const { return static_cast<int>(texts_.size()); }
    char** argv() { return pointers_.data(); }
    const std::string& operator[](int i) const { return texts_[static_cast<size_t>(i)]; }

    // The command line as one line, for failure messages.
    std::string shown() const
    {
        std::string line;
        for (size_t i = 1; i < texts_.size(); ++i)
            line += (i > 1 ? " " : "") + ("'" + texts_[i] + "'");
        return line.empty() ? "(no arguments)" : line;
    }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};
