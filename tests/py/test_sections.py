"""The section registry: type words, header words and the two section lists."""
import api.sections as sections

TYPE_WORDS = [
    "title", "junction", "reservoir", "tank", "pipe", "pump", "valve", "tag", "demand", "status",
    "pattern", "curve", "control", "rule", "energy", "pump_energy", "emitter", "quality", "source",
    "reaction", "pipe_reaction", "tank_reaction", "mixing", "time", "report", "option", "option_v3",
    "coordinate", "vertex", "label", "backdrop", "end", "scada_device", "scada_device_data",
    "scada_element", "region", "district_metering_area", "service_area", "virtual_district",
]

SECTIONS = [
    "TITLE", "JUNCTIONS", "RESERVOIRS", "TANKS", "PIPES", "PUMPS", "VALVES", "TAGS", "DEMANDS",
    "STATUS", "PATTERNS", "CURVES", "CONTROLS", "RULES", "ENERGY", "EMITTERS", "QUALITY", "SOURCES",
    "REACTIONS", "MIXING", "TIMES", "REPORT", "OPTIONS", "COORDINATES", "VERTICES", "REGION", "BOUND",
    "DATA_NODE_OF_REGION", "LABELS", "BACKDROP", "END",
]


def public_values():
    return [v for k, v in vars(sections).items() if not k.startswith("_") and isinstance(v, str)]


def test_type_words_then_header_words_are_bound_in_order():
    values = public_values()
    assert values == TYPE_WORDS + SECTIONS
    assert "auxstore" not in values and "user" not in values


def test_header_constants_are_named_by_their_words_but_region_nodes():
    headers = {k: v for k, v in vars(sections).items() if isinstance(v, str) and v.isupper()}
    assert list(headers.values()) == SECTIONS
    assert sections.REGION_NODES == "DATA_NODE_OF_REGION"
    assert not hasattr(sections, "DATA_NODE_OF_REGION")
    assert all(k == v for k, v in headers.items() if k != "REGION_NODES")


def test_section_lists():
    assert sections.section_name == SECTIONS
    assert sections.section_name[27] == sections.REGION_NODES
    v2 = sections.section_names_for_epanetv2
    assert v2 == [w for w in SECTIONS if w not in ("REGION", "BOUND", "DATA_NODE_OF_REGION")]
    assert len(v2) == 28 and v2[24:] == ["VERTICES", "LABELS", "BACKDROP", "END"]
