// Host stand-in: a process may answer the SetupDi calls in the system's place, as a system with
// odd devices and odd drivers would: any number of members, detail calls that fail, sizes that
// change between the size query and the fill, paths of any length and content. Fuzzers use it;
// without it the sets are snapshots of the simulated bus.
#pragma once

#include "setupapi.h"

namespace zorbelt::host {

struct SetupAnswers {
  // A new set: false fails SetupDiGetClassDevsA (the hook sets the last error), else `*members`
  // is how many interfaces the set has.
  bool (*class_devs)(DWORD* members, void* context);
  // SetupDiGetDeviceInterfaceDetailA for `member`, with the caller's arguments (`detail` null for
  // the size query). The hook returns what the call returns and sets the last error.
  using DetailHook = BOOL (*)(DWORD member, PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                              PDWORD required, void* context);
  DetailHook detail;
  void* context;
};

// Null: the bus answers again. Applies to sets made from now on.
void set_setup_answers(const SetupAnswers* answers);
const SetupAnswers* setup_answers();

}  // namespace zorbelt::host
