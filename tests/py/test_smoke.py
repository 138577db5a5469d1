def test_fresh_project_has_history_rows(project):
    import api.database as db
    assert db.get_current_operation(project) == 0
