-- The template of the subscriber database that lies beside the exported messages
-- ("SubscriberInfo.mdb"): one row per exported mailbox, its alias, the distinguished name it was
-- exported under and the subscriber's object id in the host database.
CREATE TABLE Subscribers (
    Alias              TEXT,
    OldMailboxDN       TEXT,
    SubscriberObjectID TEXT
);
