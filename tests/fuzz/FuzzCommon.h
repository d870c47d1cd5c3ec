// Shared by the fuzz targets: a check that stops the run, and the script
// decode the launcher does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "deploy/DeployAction.h"
#include "deploy/SerialList.h"

inline void Check(bool condition) {
    if (!condition)
        abort();
}

// Decodes a script image into list with the deployment factory.
inline bool DecodeActions(CSerialList& list, const uint8_t* data, size_t size,
                          DecodeTrace* trace = nullptr) {
    CActionFactory factory;
    list.SetFactory(&factory);
    bool loaded = DecodeScript(list, data, size, trace);
    list.SetFactory(nullptr);
    return loaded;
}
