#pragma once
// PNG snapshots of a view tree checked against goldens kept in the
// repository. The snapshot is also written to NAME.actual.png in the
// working directory so a person can look at it; PORTIVO_UPDATE_GOLDEN=1
// rewrites the golden instead of trusting it.

#include <string>

namespace platform::ui {
class View;
}

namespace testsupport {

// goldenPath is relative to the source tree, e.g.
// "tests/auth/golden/alert_two_fields.png".
void expectSnapshotMatchesGolden(platform::ui::View& root, const std::string& goldenPath);

}  // namespace testsupport
