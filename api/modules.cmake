# The deliverables of the package, one line each.
api_module(dbsettings)
api_module(connection)
api_module(project)
api_module(database)
