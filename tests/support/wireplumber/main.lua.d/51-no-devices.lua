-- A test session's WirePlumber leaves the machine's own sound cards and cameras alone: its devices are
-- the null sinks and sources the tests load.
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
