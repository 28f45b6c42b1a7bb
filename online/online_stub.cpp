// replaced by the online clients
