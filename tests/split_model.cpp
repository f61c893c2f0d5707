/*
 * Predicts the files a run leaves and the text it prints, with plain string operations on whole
 * contents. model_split first asks model_unicode whether the input is refused; otherwise
 * model_lines cuts it and model_append adds the lines, in input order, to the files
 * model_file_name picks. The map is passed by value and carries the state from line to line, so
 * the caller's own copy is left alone.
 */
#include "split_model.h"

#include <cstdio>

std::string model_crlf_to_lf(const std::string& disk)
{
    std::string text;
    for (std::size_t i = 0; i < disk.size(); ++i)
        if (!(disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n'))
            text += disk[i];
    return text;
}

std::string model_lf_to_crlf(const std::string& memory)
{
    std::string disk;
    for (char c : memory) {
        if (c == '\n')
            disk += '\r';
        disk += c;
    }
    return disk;
}

std::vector<std::string> model_lines(const std::string& in_file)
{
    // The cut comes first; without a 0x1A, find gives npos and substr takes the whole input.
    std::string text = model_crlf_to_lf(in_file.substr(0, in_file.find('\x1A')));
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t lf = text.find('\n', at);
        // lf + 1 keeps the LF with its line: "a\nb" gives "a\n" and "b". end is past at, so no
        // line is empty and the loop ends.
        std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

std::string model_file_name(unsigned char first_byte)
{
    if (first_byte >= 'A' && first_byte <= 'Z')
        return std::string(1, static_cast<char>(first_byte - 'A' + 'a')) + ".txt";
    if (first_byte >= 'a' && first_byte <= 'z')
        return std::string(1, static_cast<char>(first_byte)) + ".txt";
    if (first_byte >= 0xC0) {
        char name[8];
        // The remainder folds 0xE0-0xFF onto 0xC0-0xDF: 0xC0 and 0xE0 both give 01.txt, 0xDF and
        // 0xFF both 32.txt.
        std::snprintf(name, sizeof name, "%02d.txt", (first_byte - 0xC0) % 32 + 1);
        return name;
    }
    return "errors.txt";
}

void model_append(ModelFiles& files, const std::string& line)
{
    // A name not yet in the map starts as an empty file, which gets neither the cut nor the CR LF
    // below.
    std::string& file = files[model_file_name(static_cast<unsigned char>(line[0]))];
    while (!file.empty() && file.back() == '\x1A')
        file.pop_back();
    if (!file.empty() && file.back() != '\n')
        file += "\r\n";
    file += model_lf_to_crlf(line);
}

std::string model_unicode(const std::string& in_file)
{
    auto begins = [&in_file](const std::string& mark) { return in_file.compare(0, mark.size(), mark) == 0; };
    // UTF-32 LE first: its mark begins with UTF-16 LE's.
    if (begins(std::string("\xFF\xFE\0\0", 4)))
        return "UTF-32 LE";
    if (begins("\xEF\xBB\xBF"))
        return "UTF-8";
    if (begins("\xFF\xFE"))
        return "UTF-16 LE";
    if (begins("\xFE\xFF"))
        return "UTF-16 BE";
    if (begins(std::string("\0\0\xFE\xFF", 4)))
        return "UTF-32 BE";
    return "";
}

ModelFiles model_split(const std::string& in_file, ModelFiles before)
{
    if (!model_unicode(in_file).empty())
        return before;
    for (const std::string& line : model_lines(in_file))
        model_append(before, line);
    return before;
}

std::string total(long long count)
{
    return "\a\n" + std::to_string(count) + " line(s) total\n";
}

std::string fatal(const std::string& what)
{
    return "\a\nFatal: " + what + "\n";
}
