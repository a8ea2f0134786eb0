#pragma once

class QWidget;

namespace idealoom::platform {

// Outside a dialog Qt's buttons take only Space. On `screen`, Return (and Enter) presses the
// focused push or tool button as Space would; with the focus anywhere else but in a text field
// (a check box, a selectable label) it presses the screen's default button, the visible QPushButton
// marked setDefault(true), when there is one and it is enabled. Text fields keep their own Return.
void pressButtonsOnReturn(QWidget* screen);

}  // namespace idealoom::platform
