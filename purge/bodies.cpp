#include "purge/bodies.h"

#include <string_view>

#include "purge/quentar.h"

namespace quentar::purge {
namespace {

constexpr std::uint16_t kLocalWi = 1;
constexpr std::uint16_t kLocalWchave = 2;

// Bit n stands for line n: the lines of MAIN that hold code.
constexpr std::string_view kLineBitmap{"\x20\xBF\x5A\x5F\xFF\xED\xFE\xDB\x05", 9};

// One pass over a table: open it under "vd", walk and mark every visible record numbered up to
// bound, showing the count on row, then pack it. first_line is the line of the area selection.
struct Pass {
  std::string_view table;
  std::int64_t bound;
  std::int64_t row;
  std::uint16_t first_line;
};

void set_switch(vm::BodyBuilder& b, std::uint16_t line, std::int64_t number, const char* value) {
  b.line(line).push_symbol(kSet).push_integer(number).push_string(value).call(2);
}

void purge_pass(vm::BodyBuilder& b, const Pass& pass) {
  const std::uint16_t l = pass.first_line;
  b.line(l).push_symbol(kDbSelectArea).push_string("0").call(1);          // DBSELECTAREA("0")
  b.line(l + 1)                                                             // DBUSEAREA(.F., , table, "vd", .F., .F.)
      .push_symbol(kDbUseArea)
      .push_logical(false)
      .push_nil()
      .push_string(pass.table)
      .push_string("vd")
      .push_logical(false)
      .push_logical(false)
      .push_nil()
      .push_nil()
      .call(8);
  b.line(l + 2).push_integer(1).pop_memvar(kWf);                            // WF := 1
  b.line(l + 3).push_symbol(kDbSelectArea).push_string("vd").call(1);      // DBSELECTAREA("vd")
  b.line(l + 4).push_symbol(kDbGoTop).call(0);                             // DBGOTOP()
  // DO WHILE !EOF() ... ENDDO with the test after the body, reached first by a jump: a pass
  // makes one jump fewer, and the lines announced and their order stay those of the loop.
  auto test = b.new_label();
  auto pass_body = b.new_label();
  auto skip_delete = b.new_label();
  b.jump(test);
  b.place(pass_body);
  b.line(l + 6)                                                             // DEVPOS(row, 10); DEVOUT("lendo..: " + STR(WF++, 8))
      .push_symbol(kDevPos)
      .push_integer(pass.row)
      .push_integer(10)
      .call(2)
      .push_symbol(kDevOut)
      .push_string("lendo..: ")
      .push_symbol(kStr)
      .push_memvar(kWf)
      .dup()
      .increment()
      .pop_memvar(kWf)
      .push_integer(8)
      .function(2)
      .plus()
      .call(1);
  b.line(l + 7)                                                             // IF RECNO() <= bound
      .push_symbol(kRecNo)
      .function(0)
      .push_integer(pass.bound)
      .less_equal()
      .jump_false(skip_delete);
  b.line(l + 8).push_symbol(kDbDelete).call(0);                            //   DBDELETE()
  b.place(skip_delete);                                                     // ENDIF
  b.line(l + 10).push_symbol(kDbSelectArea).push_string("vd").call(1);     // DBSELECTAREA("vd")
  b.line(l + 11).push_symbol(kDbSkip).push_integer(1).call(1);             // DBSKIP(1) / ENDDO
  b.place(test);
  b.line(l + 5).push_symbol(kEof).function(0).jump_false(pass_body);       // DO WHILE !EOF()
  b.line(l + 13).push_symbol(kDbSelectArea).push_string("vd").call(1);     // DBSELECTAREA("vd")
  b.line(l + 14).push_symbol(kDbPack).call(0);                             // __DBPACK()
}

}  // namespace

vm::OwnedBody main_body() {
  vm::BodyBuilder b(kSymbolCount, 2);
  b.module("QUENTAR:MAIN").base_line(5);
  b.local_name(kLocalWi, "WI").push_integer(0).pop_local(kLocalWi);  // LOCAL WI := 0
  b.local_name(kLocalWchave, "WCHAVE");                              // LOCAL WCHAVE

  set_switch(b, 8, 17, "ON");       // CONSOLE
  set_switch(b, 9, 11, "ON");       // DELETED
  set_switch(b, 10, 35, "ON");      // WRAP
  set_switch(b, 11, 31, "ON");      // INTENSITY
  set_switch(b, 12, 28, "ON");      // ESCAPE
  set_switch(b, 13, 32, "OFF");     // SCOREBOARD
  set_switch(b, 15, 26, "OFF");     // BELL
  set_switch(b, 17, 1, "OFF");      // EXACT
  set_switch(b, 19, 20, "SCREEN");  // DEVICE
  set_switch(b, 20, 23, "OFF");     // PRINTER
  set_switch(b, 22, 27, "OFF");     // CONFIRM
  b.line(24).push_symbol(kSet).push_integer(3).push_integer(5).call(2);  // DECIMALS 5
  {                                                                      // DATE FORMAT
    auto short_years = b.new_label();
    auto chosen = b.new_label();
    b.line(25)
        .push_symbol(kSet)
        .push_integer(4)
        .push_symbol(kSetCentury)
        .function(0)
        .jump_false(short_years)
        .push_string("dd/mm/yyyy")
        .jump(chosen)
        .place(short_years)
        .push_string("dd/mm/yy")
        .place(chosen)
        .call(2);
  }
  b.line(26).push_symbol(kSetCentury).push_string("ON").call(1);  // __SETCENTURY("ON")
  set_switch(b, 27, 33, "OFF");                                   // DELIMETERS

  b.line(28).push_symbol(kScroll).call(0).push_symbol(kSetPos).push_integer(0).push_integer(0).call(2);
  b.line(30)
      .push_symbol(kDevPos)
      .push_integer(10)
      .push_integer(10)
      .call(2)
      .push_symbol(kDevOut)
      .push_string("Espere, ...")
      .call(1);

  purge_pass(b, Pass{"k205", 11452, 12, 32});
  b.line(47).swap_alias(kVd).push_symbol(kDbCloseArea).call(0).pop_area();  // VD->(DBCLOSEAREA())
  purge_pass(b, Pass{"k206", 39897, 14, 49});

  b.line(64)
      .push_symbol(kDevPos)
      .push_integer(18)
      .push_integer(10)
      .call(2)
      .push_symbol(kDevOut)
      .push_string("Final ...")
      .call(1);
  b.line(66).end_proc();
  return b.finish();
}

vm::OwnedBody init_lines_body() {
  vm::BodyBuilder b(kSymbolCount, 0);
  b.module(kModuleFileName);
  b.push_string(kModuleFileName).push_integer(0).push_string(kLineBitmap).array(3).array(1);
  b.return_value();
  return b.finish();
}

}  // namespace quentar::purge
