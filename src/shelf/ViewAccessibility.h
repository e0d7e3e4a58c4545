#pragma once

// What assistive technology is told about the tray's own views: cells and the handle are buttons named after their
// item or "Tray"; the handle's value says when something came in.
namespace ViewAccessibility {

// Installs the description factory once per process.
void install();

} // namespace ViewAccessibility
