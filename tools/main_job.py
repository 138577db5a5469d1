"""The main job: a project's life on the private database, from the template to its deletion."""
import sys

import api.project as project

NAME = sys.argv[1] if len(sys.argv) > 1 else "demo"

if project.have_project(NAME):
    project.delete_project(NAME)
project.create_project(NAME)
print("created project", NAME)
print("projects:", project.list_project())
project.open_project(NAME)
print("open:", project.is_project_open(NAME))
project.close_project(NAME)
project.delete_project(NAME)
print("deleted project", NAME, "- projects:", project.list_project())
