#pragma once

namespace ardmark::reports {

// Which tables of the testing period letters, rosters and exports read.
enum class DataSource { Temporary, Master };

}  // namespace ardmark::reports
