// The plug-in library: its module factory and entry points come from the objects it
// links whole (the module's unit and the plug-in API classes).
