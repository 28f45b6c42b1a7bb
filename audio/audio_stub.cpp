// replaced by the loudness engine
