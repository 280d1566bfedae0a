// Host stand-in: a process may stand between the simulated adapter and the caller as a driver
// that answers oddly. It sees each request as it is issued (and may change how it is to end) and
// each completion the model gives (and may change the bytes a read delivers and the count it
// reports). Fuzzers and soaks use it; without it the model's answers go through as they are.
#pragma once

#include <cstdint>

#include "zorbelt/sim/adapter.h"

namespace zorbelt::host {

struct DriverAnswers {
  // With the bus lock held. `fate` is the model's (or a scripted fault's); the hook may change it.
  void (*issued)(sim::AdapterState& state, const sim::Request& request, sim::Fate& fate,
                 void* context);
  // With the bus lock held, after the model moved the data. `buffer` is where a read or a control
  // request put its bytes (null for a write), `length` the room there.
  void (*completed)(sim::AdapterState& state, const sim::Fate& fate, std::uint8_t* buffer,
                    std::uint32_t length, sim::Completion& completion, void* context);
  void* context;
};

// Null: the model answers alone again. The answers must outlive every request issued under them.
void set_driver_answers(const DriverAnswers* answers);

// The stand-in's own calls at the two points.
void driver_answer_issued(sim::AdapterState& state, const sim::Request& request, sim::Fate& fate);
void driver_answer_completed(sim::AdapterState& state, const sim::Fate& fate, std::uint8_t* buffer,
                             std::uint32_t length, sim::Completion& completion);

}  // namespace zorbelt::host
