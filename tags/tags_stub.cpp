// replaced by the tag codec and access layer
