#ifndef CANTORIX_AUDIO_PROCESSING_TYPES_H
#define CANTORIX_AUDIO_PROCESSING_TYPES_H

// Echo cancellation and gain control choices of the WebRTC-based processing
// (the hybrid node's agc_type argument takes an AgcType value).

// int underneath: any int a caller passes is a valid value to check.
enum AecType : int {
  NO_AEC = 0,
  AEC = 1,
  // The newer echo canceller where the WebRTC build has it; otherwise the
  // classic one with its extended filter and delay-agnostic mode.
  AEC3 = 2
};

enum AgcType : int {
  NO_AGC = 0,
  FIXED_DIGITAL_AGC = 1,
  ADAPTIVE_DIGITAL_AGC = 2,
  // Adaptive gain through the capture gain of the sound card's mixer
  // (simple elements of card "hw:00" named "...PGA gain..." with a capture
  // volume; "ADC7"/"ADC8" ones are left alone).
  ADAPTIVE_ANALOG_AGC = 3
};

#endif  // CANTORIX_AUDIO_PROCESSING_TYPES_H
