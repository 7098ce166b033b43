// The table engine: work areas 1 to 65534 with one current area, aliases bound through the
// global name list, the DBF driver behind the table operations of platform/operations.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tables/table.h"

namespace quentar::tables {

constexpr std::uint16_t kMaxArea = 65534;

// Registers the drivers "DBF", "DBFFPT", "DBFBLOB" and "DBFNTX", in this order.
bool register_drivers();
// Gives the executor its table services: field reads, the current area, selections.
void install_upcalls();
// Closes every open work area (shut-down); each close runs as DBCLOSEAREA, and a failing one
// does not stop the others.
void close_all();

std::uint16_t current_area();
// Set when an open was refused with code 32; cleared at the start of each open.
bool network_error();

// The table open in area (0: the current area), or nullptr.
Table* table_in(std::uint16_t area = 0);
// The alias bound to area's table; "" when the area is empty.
std::string alias_of(std::uint16_t area);

// Test builds only: forgets every area (releasing its files unwritten), the drivers and the
// flag, and makes area 1 current.
void reset_for_tests();

}  // namespace quentar::tables
