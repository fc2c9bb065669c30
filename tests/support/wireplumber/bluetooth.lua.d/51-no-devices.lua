-- A test session's WirePlumber leaves the machine's Bluetooth devices alone.
bluez_monitor.enabled = false
