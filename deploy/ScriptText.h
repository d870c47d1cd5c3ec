// A script's texts as the launcher acts on them: UTF-8, decoded from the
// GBK bytes of a kind-3 text, or as a kind-4 text already holds them.
#pragma once

#include <string>

#include "deploy/Codec.h"
#include "io/DataBuf.h"

std::string ScriptTextUtf8(const ScriptText& text);

// A registry value's data taken as a text, the way string values are: its
// bytes up to the first NUL (or all of them), decoded from GBK.
std::string ValueDataUtf8(const CDataBuf& data);
