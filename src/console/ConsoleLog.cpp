// Console log.
