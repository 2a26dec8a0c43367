kestrava_fuzz_target(frame DEPS kestrava_ksft)
