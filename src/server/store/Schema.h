#pragma once

// The school's tables as the migrations (Schema.cpp) leave them. Internal to
// store/.

#include <span>

namespace store {

// A table of a school with its columns.
struct SchoolTable {
    const char *name;
    const char *columns;
    bool numbersItsRows; // its id column numbers new rows
};

// Every table of a school, each after the tables it refers to.
std::span<const SchoolTable> schoolTables();

} // namespace store
