/*
 * Turns script texts and registry value bytes into UTF-8, passing TEXT_KIND_UTF16 texts through as
 * they are and decoding the rest from GBK.
 */
#include "deploy/ScriptText.h"

#include <cstring>

#include "base/Gbk.h"

std::string ScriptTextUtf8(const ScriptText& text) {
    return text.kind == TEXT_KIND_UTF16 ? std::string(text) : Utf8FromGbk(text);
}

std::string ValueDataUtf8(const CDataBuf& data) {
    const char* bytes = reinterpret_cast<const char*>(data.data);
    if (!bytes)
        return std::string();
    return Utf8FromGbk(std::string(bytes, strnlen(bytes, data.length)));
}
