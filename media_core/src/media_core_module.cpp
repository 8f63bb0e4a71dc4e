// Load-time set-up of the media core library.
