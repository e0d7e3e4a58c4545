#pragma once

#include <QJsonObject>

// What the report says about the machine a run measured on: processors, their model, the load, memory, kernel.
namespace Machine {

// The machine now: "cores" (usable by this process), "cpuModel", "load1", "load5", "load15", "memTotalMiB",
// "kernel", "qt".
QJsonObject snapshot();

} // namespace Machine
