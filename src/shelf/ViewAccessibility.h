#pragma once

// What assistive technology is told about the tray's own views: the tray's list is a list whose children are its
// cells, one per item, each a button named after its item with the actions of a click, the menu and the close
// button, followed by the trash button; the handle is a button named "Tray" whose value says when something came
// in.
namespace ViewAccessibility {

// Installs the description factory once per process.
void install();

} // namespace ViewAccessibility
