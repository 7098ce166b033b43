// The run-time operations that a module's symbol table names, each the routine of its entry.
// Their names in the symbol table are the upper-case names in the comments.
#pragma once

#include "platform/vm/symbols.h"

namespace quentar::ops {

// Settings.
void set(vm::Call& call);          // SET: setting number, new value; returns the previous value
void set_century(vm::Call& call);  // __SETCENTURY: [switch]; returns CENTURY as it was

// Console screen.
void scroll(vm::Call& call);       // SCROLL: without arguments, blanks the whole screen
void setpos(vm::Call& call);       // SETPOS: row, column
void devpos(vm::Call& call);       // DEVPOS: row, column of the output device
void devout(vm::Call& call);       // DEVOUT: value [, colour]

// Numbers.
void str(vm::Call& call);          // STR: number [, width [, decimals]]

// Table engine.
void dbselectarea(vm::Call& call);  // DBSELECTAREA: area number or alias (number or text)
void dbusearea(vm::Call& call);     // DBUSEAREA: new area, driver, name, alias, shared, read-only, code page, connection
void dbgotop(vm::Call& call);       // DBGOTOP
void eof(vm::Call& call);           // EOF
void recno(vm::Call& call);         // RECNO
void dbdelete(vm::Call& call);      // DBDELETE
void dbskip(vm::Call& call);        // DBSKIP: [count]
void dbpack(vm::Call& call);        // __DBPACK
void dbclosearea(vm::Call& call);   // DBCLOSEAREA

// Debugger.
void dbgentry(vm::Call& call);      // __DBGENTRY: the debugger's entry; never called by the module

}  // namespace quentar::ops
