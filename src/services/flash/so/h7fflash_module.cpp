// The loadable service module. Its exported entry points are defined by the
// units linked in whole from the runtime library (switches, logging client)
// and the flash service (initializeService, negotiate, driveIdle,
// shutdownService); see h7fflash.map.
