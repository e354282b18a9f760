#pragma once

#include <string>

// Documents crafted as a damaged or hostile project could hold them: elements nested very deep, and
// an element with very many attributes (short names and empty values, so that even 100,000 of them
// stay under the 1 MiB limit on outside text).
namespace craftedxml
{
inline std::string repeated (const std::string& text, int times)
{
    std::string out;
    out.reserve (text.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// A PARAMETERS root with `depth` elements nested inside it.
inline std::string deeplyNested (int depth)
{
    return "<PARAMETERS>" + repeated ("<a>", depth) + repeated ("</a>", depth) + "</PARAMETERS>";
}

// A PARAMETERS root with `count` attributes.
inline std::string withAttributes (int count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "<PARAMETERS";
    for (int i = 0; i < count; ++i)
    {
        std::string name;
        for (int v = i; name.empty() || v > 0; v /= 16)
            name.insert (name.begin(), digits[v % 16]);
        out += " a" + name + "=''";
    }
    return out + "/>";
}
} // namespace craftedxml
