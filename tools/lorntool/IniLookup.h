// The lookups of a parsed settings file by the launcher's rules
// (config/IniText.h), in time that grows as the file does.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/IniText.h"

// The lookups of IniDoc (the first section of a name, the first key of a
// name in it) through hash tables, for lists of many thousand sections.
class IniLookup {
public:
    explicit IniLookup(const IniDoc& doc) {
        for (const IniSection& s : doc.sections)
            sections_[Bucket(s.name)].push_back(&s);
    }

    const IniSection* Find(const std::string& section) const {
        const auto bucket = sections_.find(Bucket(section));
        if (bucket == sections_.end())
            return nullptr;
        for (const IniSection* s : bucket->second) {
            if (SameName(s->name, section))
                return s;
        }
        return nullptr;
    }

    const IniKey* FindKey(const std::string& section, const std::string& key) const {
        const IniSection* s = Find(section);
        if (!s)
            return nullptr;
        auto& keys = keys_[s];
        if (keys.empty()) {
            for (const IniKey& k : s->keys)
                keys[Bucket(k.name)].push_back(&k);
            for (const IniKey& k : s->commentKeys)
                keys[Bucket(k.name)].push_back(&k);
        }
        const auto bucket = keys.find(Bucket(key));
        if (bucket == keys.end())
            return nullptr;
        for (const IniKey* k : bucket->second) {
            if (SameName(k->name, key))
                return k;
        }
        return nullptr;
    }

private:
    // Equal for names SameName matches, and for a few more, which the
    // lookups then tell apart: blanks at the ends dropped, ASCII letters
    // lowered, every other byte above 0x7F and '?' alike.
    static std::string Bucket(const std::string& name) {
        const char* blanks = " \t\v\f\x1A";
        const size_t first = name.find_first_not_of(blanks);
        if (first == std::string::npos)
            return std::string();
        const size_t last = name.find_last_not_of(blanks);
        std::string bucket;
        for (size_t i = first; i <= last; ++i) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            bucket.push_back(c >= 0x80 || c == '?' ? '?'
                             : c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32)
                                                    : static_cast<char>(c));
        }
        return bucket;
    }

    std::unordered_map<std::string, std::vector<const IniSection*>> sections_;
    // Each section's keys, indexed when it is first asked for.
    mutable std::map<const IniSection*,
                     std::unordered_map<std::string, std::vector<const IniKey*>>> keys_;
};
