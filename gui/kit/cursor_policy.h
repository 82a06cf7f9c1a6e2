// The pointing-hand cursor over every enabled button and tab bar of the application.
#pragma once

class QApplication;

namespace bm {

// Installs the hand-cursor filter on `app` once; later calls find it and do nothing. A widget opts out with
// the dynamic property `bm_no_hand_cursor` set to true.
void install_hand_cursor_policy(QApplication* app);

} // namespace bm
