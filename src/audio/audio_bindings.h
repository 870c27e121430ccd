// Start-up bindings between the audio manager and the layers around it.
#pragma once

// Gives the packet pump (TAudio) the phone's DSP voice channels, path switches and the audio manager's frame.
void install_audio_pump_dsp();
class AudioManager;

// Installs the configuration's tone setters and volume applier and the RTP manager's payload notification,
// all answered by this manager; null removes them.
void install_audio_manager_bindings(AudioManager* manager);
// Gives the hardware object (TAbstractHardware) the phone's DSP manager for its path, volume and microphone.
void install_board_dsp_port();
