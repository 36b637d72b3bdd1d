// The loadable service module. Its exported entry points are defined by the
// units linked in whole from the runtime library; see h7fflash.map.
