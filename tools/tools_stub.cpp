// replaced by key tables and detectors
