#pragma once

namespace quorvel {

// Mends what Qt Quick 6.4 tells screen readers about its items:
// - a disabled item is reported disabled (Qt reports every item enabled);
// - a button's or tab's press action presses it (Qt's does nothing for them, and tabs have none);
// - an item that shows a shortcut (a "shortcutText" property) gives it as its key binding;
// - a text whose Accessible.role is Heading is a heading (Qt makes every text static);
// - a menu bar's titles are menu items, named without their mnemonic's "&";
// - a text field left without a name (Qt drops a password field's) is named by its placeholder.
// Installed before any window is made: the factory installed last is asked first, so after Qt Quick's,
// which its library installs.
namespace QuickItemAccessibility {

void install();

}  // namespace QuickItemAccessibility

}  // namespace quorvel
