// Engine object.
