-- The library's own table as version 1 of the relational schema created it (versions 1 to 10 left it as it
-- is), with one job in it. Not a file saved by an earlier build: no build wrote these versions, so the test
-- writes this SQL into a fresh file and sets the version it checks the step from.
CREATE TABLE IF NOT EXISTS "cloud_sync_jobs" ("id" TEXT NOT NULL, "recording_id" TEXT NOT NULL REFERENCES recordings (id) ON DELETE CASCADE, "project_id" TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE, "transcript_snapshot" TEXT NOT NULL, "project_name_snapshot" TEXT NOT NULL, "recording_created_at" INTEGER NOT NULL, "attempts" INTEGER NOT NULL DEFAULT 0, "next_attempt_at" INTEGER NULL, "last_error" TEXT NOT NULL DEFAULT '', "status" TEXT NOT NULL DEFAULT 'pending', "created_at" INTEGER NOT NULL, "synced_at" INTEGER NULL, PRIMARY KEY ("id"));
INSERT INTO cloud_sync_jobs (id, recording_id, project_id, transcript_snapshot, project_name_snapshot, recording_created_at, attempts, last_error, status, created_at)
VALUES ('job-1', 'rec-1', 'proj-1', 'hello', 'Inbox', 1700000000, 2, 'timeout', 'pending', 1700000100);
