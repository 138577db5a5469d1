"""The main job: a project's life on the user's cluster, from the template to its deletion,
with a model file imported into it, its service areas calculated and stored, and the model exported
again in both versions. A project of that name that exists already is the user's: the job refuses
the name and leaves it as it is; it deletes only the project it made.

Usage: main_job.py [model file] [project name]; run from the build folder (its api/ and inp/).
"""
import os
import pathlib
import sys

sys.path.insert(0, os.getcwd())  # the build folder holds the package

import api.database as db
import api.netexport as netexport
import api.netimport as netimport
import api.project as project
import api.supplyzonemake as supplyzonemake
import api.supplyzones as supplyzones
import api.supplyzonesolve as supplyzonesolve

MODEL = sys.argv[1] if len(sys.argv) > 1 else str(pathlib.Path(__file__).with_name("import_sample.inp"))
NAME = sys.argv[2] if len(sys.argv) > 2 else "demo"

KINDS = [("junctions", "junctions"), ("reservoirs", "reservoirs"), ("tanks", "tanks"), ("pipes", "pipes"),
         ("pumps", "pumps"), ("valves", "valves"), ("patterns", "_pattern"), ("curves", "_curve"),
         ("demands", "demands"), ("controls", "controls"), ("coordinates", "coordinates"),
         ("vertices", "vertices"), ("labels", "labels")]


def refuse(message):
    print(f"main_job.py: {message}", file=sys.stderr)
    sys.exit(1)


if project.have_project(NAME):
    refuse(f'a project "{NAME}" exists already; the job makes a project of its own and deletes it again, '
           "so it leaves that one as it is: name another project (main.sh [model file] [project name])")
try:
    project.create_project(NAME)
except db.DatabaseError as e:  # made by someone else meanwhile
    refuse(f'project "{NAME}" could not be made: {e}')
print("created project", NAME, "- projects:", project.list_project())


def job():
    text = pathlib.Path(MODEL).read_text(encoding="utf-8")
    netimport.import_inp(NAME, db.ChangeSet({"inp": text}), "2")
    project.open_project(NAME)
    print(f"project {NAME} holds:")
    for label, table in KINDS:
        print(f"  {label}: {db.read(NAME, f'select count(*) as n from {table}')['n']}")

    # Which source supplies each node at every time step, then those areas stored.
    steps = supplyzonesolve.calculate_service_area(NAME)
    print(f"service areas of {NAME}: {len(steps)} time steps (source: member count)")
    for t, areas in enumerate(steps):
        print(f"  step {t}: " + (", ".join(f"{source}: {len(nodes)}" for source, nodes in areas.items()) or "no source"))
    supplyzonemake.generate_service_area(NAME)
    stored = supplyzones.get_all_service_areas(NAME)
    print(f"generated {len(stored)} of {sum(len(areas) for areas in steps)} service areas"
          " (an area whose outline comes out empty is not stored):")
    for area in sorted(stored, key=lambda a: (a["time_index"], a["id"])):
        print(f"  {area['id']}: {len(area['nodes'])} nodes")

    for version in ("2", "3"):
        exported = netexport.export_inp(NAME, version).operations[0]["inp"]
        print(f"--- version {version} export ({len(exported.splitlines())} lines) ---")
        print(exported)


try:
    job()
finally:  # the project the job made, whether the job went through or not
    project.close_project(NAME)
    project.delete_project(NAME)
    print("deleted project", NAME, "- projects:", project.list_project())
