#pragma once
// The command numbers of the browser window: its buttons, the entries of the
// panel's context menu (menu 134) and the About entry.
namespace quenvale {

inline constexpr int kCmdCleanSeriesPictures = 32771;
inline constexpr int kCmdCleanSinglePicture = 32772;
inline constexpr int kCmdSelectAll = 32773;
inline constexpr int kCmdUnselectAll = 32774;
inline constexpr int kCmdRefresh = 32775;
inline constexpr int kCmdExportHtmlPage = 32776;
inline constexpr int kCmdRenameSeriesPictures = 32777;
inline constexpr int kCmdAbout = 16;  // the system command of the About entry

inline constexpr int kIdSelectAllButton = 1025;
inline constexpr int kIdUnselectAllButton = 1026;
inline constexpr int kIdHelpButton = 1027;

}  // namespace quenvale
