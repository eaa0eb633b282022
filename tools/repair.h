// `repair`: a broken download or live capture made whole, byte for byte.
// Every object is copied as it is except what must change: a partial last
// packet (or object) of a cut file is dropped; File Properties' File_Size,
// Data_Packets_Count, Play_Duration and Send_Duration and the Data Object's
// Size and Total_Data_Packets are set from what is there; a live capture's
// broadcast flag is cleared and its seekable flag set; packets that declare
// less than the fixed packet size are padded to it; a file without an index
// gets a Simple Index Object per video stream. The repaired file is then read
// by the library and must pass its checks before it is renamed into place.
#ifndef ASFDEMUX_REPAIR_H
#define ASFDEMUX_REPAIR_H

#include <CLI/CLI.hpp>

namespace asfdemux {

// Adds the subcommand; when it runs, its exit code goes to `exit_code`.
void register_repair(CLI::App &app, int &exit_code);

}  // namespace asfdemux

#endif
