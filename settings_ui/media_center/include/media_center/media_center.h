// Whether Media Center records on this machine: its recording key exists in the machine
// store. Nothing on Linux writes it, so a real machine answers false; tests write the key.
#pragma once

inline constexpr char kMediaCenterRecordingKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Media Center\\Service\\Recording";

bool IsMediaCenterPresent();
