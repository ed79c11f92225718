/*
 * Maps data types to their constants-file names and register spans through one table, which is
 * searched linearly.
 */
#include "DataType.h"

#include <algorithm>
#include <cctype>

namespace zrnsim {

namespace {

struct TypeRow {
    DataType type;
    const char* name;
    int registers;
};

constexpr TypeRow kTypes[] = {
    {DataType::kUint16, "UINT16", 1}, {DataType::kUint32, "UINT32", 2},
    {DataType::kInt32, "INT32", 2},   {DataType::kFloat32, "FLOAT32", 2},
    {DataType::kUint64, "UINT64", 4}, {DataType::kString, "STRING", 25},
    {DataType::kByte, "BYTE", 1},
};

const TypeRow* Find(DataType type) {
    for (const auto& row : kTypes)
        if (row.type == type) return &row;
    return nullptr;
}

}  // namespace

int RegistersPerValue(DataType type) {
    const TypeRow* row = Find(type);
    // A type missing from the table counts as one register rather than failing.
    return row ? row->registers : 1;
}

std::optional<DataType> DataTypeFromName(const std::string& name) {
    std::string upper(name);
    // Uppercased first, so "float32" and "Float32" both match "FLOAT32".
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const auto& row : kTypes)
        if (upper == row.name) return row.type;
    return std::nullopt;
}

const char* DataTypeName(DataType type) {
    const TypeRow* row = Find(type);
    return row ? row->name : "?";
}

}  // namespace zrnsim
