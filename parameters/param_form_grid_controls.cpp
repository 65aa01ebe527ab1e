/*
 * Enables or disables the in-grid controls of the parameter rows. EnableGridControls walks the
 * rows of each menu's grid, and EnableRowControls switches the main and plus controls that
 * controls_ holds for that grid's tag and row.
 */
#include <QWidget>

#include "core/engine/main_globals.h"
#include "parameters/param_form.h"

void TParamForm::EnableGridControls(bool enable) {
  for (int m = 0; m < paramgrid::kMenuCount; ++m) {
    const std::uint16_t count = MenuParameterCount[static_cast<std::size_t>(m)];
    if (count == 255) continue;
    // Rows 1 to count + 1 are covered, so a count of 3 gives rows 1 to 4; a count of 255 skips the
    // menu.
    for (int row = 1; row <= count + 1; ++row) EnableRowControls(row, enable, Grids[static_cast<std::size_t>(m)]);
  }
}

void TParamForm::EnableRowControls(int row, bool enable, ParamGrid* grid) {
  if (!grid || row < 0) return;
  const auto& rows = controls_[static_cast<std::size_t>(grid->Tag())];
  if (static_cast<std::size_t>(row) >= rows.size()) return;
  const RowControls& rc = rows[static_cast<std::size_t>(row)];
  if (rc.main) rc.main->setEnabled(enable);
  if (rc.plus) rc.plus->setEnabled(enable);
}
